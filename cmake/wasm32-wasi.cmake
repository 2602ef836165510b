# Cross-compiling to WebAssembly with Debian's clang 14, wasm-ld, wasi-libc and
# libc++ for wasm32 (no other runtime): modules that need no imports, loaded by
# any engine as they are. Used by web/wasm/, which the web build configures.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(HSVSCALE_WASM_CC NAMES clang-14 clang REQUIRED)
find_program(HSVSCALE_WASM_CXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${HSVSCALE_WASM_CC})
set(CMAKE_CXX_COMPILER ${HSVSCALE_WASM_CXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)

# Debian lays the wasm32 sysroot under /usr (headers in /usr/include/wasm32-wasi,
# libraries in /usr/lib/wasm32-wasi), which clang finds by itself. Headers-only
# packages of the host (Highway) are found there too; nothing else of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# A library, not a program: no main, initialised by _initialize.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")
