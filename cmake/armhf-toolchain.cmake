# Cross build for the appliance's processor: 32-bit ARM, hard-float ABI, with
# Debian's cross compiler and the armhf libraries installed through multiarch
# (scripts/setup-arm.sh). The programs run on this machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Libraries, headers and package files come from the multiarch directories
# (/usr/lib/arm-linux-gnueabihf, /usr/include/arm-linux-gnueabihf, ...);
# programs run at build time are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config, which FindOpenSSL asks first and whose library directory it
# searches before any other, must describe the armhf libraries: the
# machine's own pkg-config files name /usr/lib/x86_64-linux-gnu.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Berkeley DB's development package cannot be installed for two architectures
# at once (both own /usr/include/db.h), so the machine keeps its native one and
# only the armhf runtime library comes through multiarch. The armhf headers,
# which differ from the native ones (db_seq_t is `long long` on armhf, `long`
# on x86-64), are unpacked by scripts/setup-arm.sh into build-arm/; the library
# is linked by its file name, so the native libdb.so is never a candidate.
get_filename_component(QLIB_BDB_INCLUDE_DIR
  "${CMAKE_CURRENT_LIST_DIR}/../build-arm/armhf-bdb/include" ABSOLUTE)
set(QLIB_BDB_LIBRARY /usr/lib/arm-linux-gnueabihf/libdb-5.3.so)
if(NOT EXISTS "${QLIB_BDB_INCLUDE_DIR}/db.h" OR NOT EXISTS "${QLIB_BDB_LIBRARY}")
  message(FATAL_ERROR "armhf Berkeley DB missing (${QLIB_BDB_INCLUDE_DIR}/db.h, "
    "${QLIB_BDB_LIBRARY}): run scripts/setup-arm.sh")
endif()

# Test programs and the programs that tests start run under qemu-user.
find_program(UPDATER_ARM_EMULATOR NAMES qemu-arm-static qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${UPDATER_ARM_EMULATOR}")

# GCC notes that the ARM argument passing of some types changed in GCC 7.1;
# everything here is built by one compiler, so the note says nothing.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
