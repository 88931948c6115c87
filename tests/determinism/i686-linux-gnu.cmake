# Cross build for 32-bit x86 (Debian's g++-i686-linux-gnu); its programs run
# on an x86-64 machine as they are. With
# -DCMAKE_CROSSCOMPILING_EMULATOR="qemu-i386;-cpu;pentium" configuring shows
# the refusal of a processor without SSE2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RAVOLTA_TRIPLET i686-linux-gnu)
set(RAVOLTA_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
