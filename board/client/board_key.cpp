// The board key's file: "ravolta-board-key 1", then the secret key in
// base64, each on a line; read with its size bounded, written to a new
// file of mode 0600 and renamed over the old.
#include "board/client/board_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace {

constexpr char KEY_HEADER[] = "ravolta-board-key 1\n";
constexpr size_t MAX_KEY_FILE = 512;

bool readSmall(const std::string& path, std::string& out, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    char buffer[MAX_KEY_FILE + 1];
    ssize_t n = 0;
    size_t total = 0;
    while (total <= MAX_KEY_FILE && (n = ::read(fd, buffer + total, sizeof buffer - total)) > 0) total += static_cast<size_t>(n);
    ::close(fd);
    if (n < 0 || total > MAX_KEY_FILE) {
        problem = n < 0 ? std::strerror(errno) : "too large for a key";
        return false;
    }
    out.assign(buffer, total);
    sodium_memzero(buffer, sizeof buffer);
    return true;
}

bool parseKey(const std::string& text, BoardKeyPair& key) {
    const size_t header = sizeof KEY_HEADER - 1;
    if (text.compare(0, header, KEY_HEADER) != 0) return false;
    size_t end = text.find('\n', header);
    if (end == std::string::npos) end = text.size();
    size_t length = 0;
    if (sodium_base642bin(key.secretKey, sizeof key.secretKey, text.data() + header, end - header, nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sizeof key.secretKey)
        return false;
    return crypto_sign_ed25519_sk_to_pk(key.publicKey, key.secretKey) == 0;
}

// Written whole to a file only the player can read, then put in place.
bool writeKey(const std::string& path, const BoardKeyPair& key, std::string& problem) {
    char encoded[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, key.secretKey, sizeof key.secretKey, sodium_base64_VARIANT_ORIGINAL);
    std::string text = std::string(KEY_HEADER) + encoded + "\n";
    sodium_memzero(encoded, sizeof encoded);
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    if (ok) ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok) ok = ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        problem = std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    sodium_memzero(text.data(), text.size());
    return ok;
}

bool makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    // The folder above may be missing too.
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    return makeFolder(folder.substr(0, slash)) && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
}

}  // namespace

std::string boardKeyPath(const std::string& dataFolder) { return dataFolder + "/board-key"; }

bool loadOrMakeBoardKey(const std::string& dataFolder, BoardKeyPair& key, std::string& problem) {
    if (sodium_init() < 0) {
        problem = "libsodium cannot start";
        return false;
    }
    const std::string path = boardKeyPath(dataFolder);
    std::string text;
    if (readSmall(path, text, problem)) {
        const bool ok = parseKey(text, key);
        sodium_memzero(text.data(), text.size());
        if (!ok) problem = path + " is not a board key";
        return ok;
    }
    if (errno != ENOENT) {
        problem = path + ": " + problem;
        return false;
    }
    if (!makeFolder(dataFolder)) {
        problem = dataFolder + ": " + std::strerror(errno);
        return false;
    }
    crypto_sign_keypair(key.publicKey, key.secretKey);
    if (!writeKey(path, key, problem)) {
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

std::string toBase64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::string signBase64(const BoardKeyPair& key, const std::string& message) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.secretKey);
    return toBase64(std::string(reinterpret_cast<char*>(signature), sizeof signature));
}

std::string publicKeyBase64(const BoardKeyPair& key) {
    return toBase64(std::string(reinterpret_cast<const char*>(key.publicKey), sizeof key.publicKey));
}

std::string digestHex(const std::string& bytes) {
    unsigned char digest[32];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char text[65];
    sodium_bin2hex(text, sizeof text, digest, sizeof digest);
    return text;
}

bool exportBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem) {
    BoardKeyPair key;
    if (!loadOrMakeBoardKey(dataFolder, key, problem)) return false;
    const bool ok = writeKey(path, key, problem);
    sodium_memzero(key.secretKey, sizeof key.secretKey);
    if (!ok) problem = path + ": " + problem;
    return ok;
}

bool importBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem) {
    if (sodium_init() < 0) {
        problem = "libsodium cannot start";
        return false;
    }
    std::string text;
    BoardKeyPair key;
    if (!readSmall(path, text, problem)) {
        problem = path + ": " + problem;
        return false;
    }
    const bool parsed = parseKey(text, key);
    sodium_memzero(text.data(), text.size());
    if (!parsed) {
        problem = path + " is not a board key";
        return false;
    }
    if (!makeFolder(dataFolder)) {
        problem = dataFolder + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = writeKey(boardKeyPath(dataFolder), key, problem);
    sodium_memzero(key.secretKey, sizeof key.secretKey);
    return ok;
}
