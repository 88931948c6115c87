# Shared by the cross toolchain files here: Debian's cross compiler for
# RAVOLTA_TRIPLET with that architecture's libraries installed beside the
# native ones in /usr/lib/RAVOLTA_MULTIARCH (libsodium-dev:ARCH, libstb-dev:ARCH).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${RAVOLTA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RAVOLTA_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RAVOLTA_MULTIARCH})
# pkg-config reads that architecture's .pc files, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RAVOLTA_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The C++ runtime goes into the program: only libc and libsodium need to be there
# for the foreign architecture when it runs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
