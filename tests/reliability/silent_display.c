/* A display that takes the game's connection and never answers: a TCP
 * listener on 127.0.0.1 at the X port of the first free display number from
 * FIRST on, which accepts and then says nothing. It prints the number once
 * listening, and "connected" once a client is in; it ends by itself after
 * SECONDS.
 * Usage: silent_display FIRST SECONDS */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int first = atoi(argv[1]);
    const int seconds = atoi(argv[2]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return 1;
    int number = first;
    for (;; ++number) {
        if (number >= first + 500) return 1;
        struct sockaddr_in at = {0};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons((unsigned short)(6000 + number));
        if (bind(listener, (struct sockaddr*)&at, sizeof at) == 0) break;
    }
    if (listen(listener, 4) != 0) return 1;
    printf("%d\n", number);
    fflush(stdout);
    const time_t end = time(NULL) + seconds;
    int clients[16];
    int count = 0;
    while (time(NULL) < end) {
        struct pollfd wait = {listener, POLLIN, 0};
        if (poll(&wait, 1, 100) < 0) break;
        if (wait.revents & POLLIN) {
            const int client = accept(listener, NULL, NULL);
            if (client >= 0 && count < 16) {
                clients[count++] = client; /* kept open, never read, never answered */
                printf("connected\n");
                fflush(stdout);
            } else if (client >= 0) {
                close(client);
            }
        }
    }
    return 0;
}
