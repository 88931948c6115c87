// The image decoder and PNG encoder compiled into the browser build: the
// system's prebuilt library is for the desktop's machine code only.
// The page runs one thread, and its build takes atomics without threads, in
// which the decoder's thread_local failure reason has no thread's storage
// and is written over the program's own constant data instead (a field name
// of the race's frame JSON, or an error message, whichever lies there).
#define STBI_NO_THREAD_LOCALS
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
