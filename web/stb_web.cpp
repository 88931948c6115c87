// The image decoder and PNG encoder compiled into the browser build: the
// system's prebuilt library is for the desktop's machine code only.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
