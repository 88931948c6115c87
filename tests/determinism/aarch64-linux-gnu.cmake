# Cross build for 64-bit Arm (Debian's g++-aarch64-linux-gnu), run under
# qemu-user: cmake -DCMAKE_TOOLCHAIN_FILE=tests/determinism/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RAVOLTA_TRIPLET aarch64-linux-gnu)
set(RAVOLTA_MULTIARCH aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
