// The image decoder compiled into the bitmap fuzzer itself, so that its reads
// and writes are checked by AddressSanitizer and its branches guide the
// fuzzer; the prebuilt library would run unchecked. Its definitions take the
// place of the library's at link time.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
