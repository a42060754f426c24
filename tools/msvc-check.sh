#!/usr/bin/env bash
# msvc-check.sh — compiles the library for Microsoft's ABI, as a Windows team
# builds it with Visual Studio, and lints it for what only GCC and clang
# accept. With clang-cl against the Windows and C runtime headers of Wine
# (libwine-dev) and the C++ library headers of libc++ (libc++-14-dev):
#   - every unit of src/dll, the examples, ryipc.h as C and as C++, and
#     ryipc.hpp (every public name used, tests/cpp/header_use.cpp) at C++17
#     and C++20 compile at /W4 /WX;
#   - every unit of src/dll, preprocessed as cl.exe would see it (_MSC_VER
#     defined, __clang__ and __GNUC__ not), holds no GCC-only construct;
#   - the project's own CMake build, configured for that toolchain
#     (tools/msvc-check/clang-cl-toolchain.cmake, Ninja), generates, links
#     the DLL from the undecorated .def with no dlltool or objdump step, and
#     compiles every object and resource of the library, the examples and
#     the benchmark with the build's own flags (/W4 /WX, the static
#     runtime).
# Nothing is linked: there is no Windows SDK, no Microsoft C++ library and
# no Microsoft C runtime here, and cl.exe itself is not run.
# Usage: tools/msvc-check.sh [--width win32|win64|both] [--source DIR] [WORK_DIR]
#   --source  the tree to check (default: this one): its src/dll, examples
#             and include
#   WORK_DIR  holds the objects and the preprocessed units (default: a
#             temporary directory, removed afterwards)
# RYIPC_WINE_HEADERS and RYIPC_LIBCXX_HEADERS name other header folders.
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
here=$(cd "$tools/.." && pwd)
width=both
while [ $# -gt 0 ]; do
  case "$1" in
    --width) width=$2; shift 2 ;;
    --source) here=$(cd "$2" && pwd); shift 2 ;;
    *) break ;;
  esac
done
case "$width" in
  win32) targets=(i686) ;;
  win64) targets=(x86_64) ;;
  both) targets=(i686 x86_64) ;;
  *) echo "msvc-check: --width is win32, win64 or both, not '$width'" >&2; exit 2 ;;
esac

clang_cl=$(command -v clang-cl-14 || command -v clang-cl || true)
wine_headers=${RYIPC_WINE_HEADERS:-/usr/include/wine/wine}
libcxx_headers=${RYIPC_LIBCXX_HEADERS:-/usr/lib/llvm-14/include/c++/v1}
[ -n "$clang_cl" ] || { echo "msvc-check: clang-cl is missing: install clang-14" >&2; exit 1; }
[ -f "$wine_headers/windows/windows.h" ] ||
  { echo "msvc-check: Wine's Windows headers are missing: install libwine-dev" >&2; exit 1; }
[ -f "$libcxx_headers/vector" ] ||
  { echo "msvc-check: libc++'s headers are missing: install libc++-14-dev" >&2; exit 1; }
for program in ninja lld-link llvm-lib-14 llvm-rc-14; do
  command -v "$program" >/dev/null ||
    { echo "msvc-check: $program is missing: tools/bootstrap.sh installs it" >&2; exit 1; }
done

if [ $# -gt 0 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
jobs=$(nproc)

# Where Wine's headers part from Microsoft's, for clang-cl:
# - winnt.h defines, for clang, inline copies of interlocked functions that
#   clang-cl has as builtins; they are renamed out of the way;
# - its C runtime lacks declarations that libc++ names (tools/msvc-check/
#   include);
# - WCHAR is wchar_t, as in Microsoft's headers, only with
#   WINE_UNICODE_NATIVE;
# - libc++ takes std::exception and the like from vcruntime's headers,
#   which Wine does not have, unless told to declare them itself.
# Written once, to a response file that the unit checks and the CMake
# build (tools/msvc-check/clang-cl-toolchain.cmake) both hand clang-cl.
wine_builtins=(_InterlockedCompareExchange128 _InterlockedAnd64 _InterlockedCompareExchangePointer
               _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
               _InterlockedDecrement64 _InterlockedOr64 _InterlockedXor64)
platform_flags="$work/platform.rsp"
# One quoted argument a line: clang-cl reads a response file as cl.exe
# does, where an option's value must not stand on the next line.
{
  printf '"%s"\n' /X "-imsvc$libcxx_headers" "-imsvc$tools/msvc-check/include" \
    "-imsvc$wine_headers/msvcrt" "-imsvc$wine_headers/windows" \
    /DWINE_UNICODE_NATIVE /D_LIBCPP_NO_VCRUNTIME -fms-compatibility-version=19.29
  for name in "${wine_builtins[@]}"; do printf '"/D%s=wine%s"\n' "$name" "$name"; done
} >"$platform_flags"
# The project's own defines and include directories, as its build sets them.
common=("@$platform_flags" /DWIN32_LEAN_AND_MEAN /DNOMINMAX /D_WIN32_WINNT=0x0601
        "/I$here/include" "/I$here/src/dll")
# As the project's MSVC build compiles: C++17, exceptions, every warning of
# level 4 an error.
cxx=(/std:c++17 /EHsc /Zc:__cplusplus /O2)
warnings=(/W4 /WX)

# The units, each as "KIND PATH": library units (compiled and linted), C
# programs, and the public header's two checks.
units=()
while IFS= read -r unit; do units+=("dll $unit"); done \
  < <(cd "$here" && find src/dll -name '*.cpp' | sort)
while IFS= read -r unit; do units+=("c $unit"); done \
  < <(cd "$here" && find examples -name '*.c' 2>/dev/null | sort)
mkdir -p "$work/header"
printf '#include <windows.h>\n#include "ryipc.h"\n' >"$work/header/ryipc_h_as_c.c"
printf '#include <windows.h>\n#include "ryipc.h"\n' >"$work/header/ryipc_h_as_cpp.cpp"
units+=("c $work/header/ryipc_h_as_c.c" "cpp $work/header/ryipc_h_as_cpp.cpp")
if [ -f "$here/tests/cpp/header_use.cpp" ]; then
  for standard in 17 20; do
    printf '#include "%s/tests/cpp/header_use.cpp"\n' "$here" >"$work/header/ryipc_hpp_cxx$standard.cpp"
    units+=("cpp$standard $work/header/ryipc_hpp_cxx$standard.cpp")
  done
fi

# check_unit TARGET KIND PATH: compiles one unit and, for the library's,
# lints it; prints what failed and returns non-zero.
check_unit() {
  local target=$1 kind=$2 path=$3 source object flags=()
  source=$path
  [ "${path#/}" = "$path" ] && source="$here/$path"
  object="$work/$target/$(echo "$path" | tr '/' '_').obj"
  case "$kind" in
    c) flags=(/TC) ;;
    cpp|cpp17) flags=("${cxx[@]}" /TP) ;;
    cpp20) flags=("${cxx[@]}" /std:c++20 /TP) ;;
    dll) flags=("${cxx[@]}" /DRYIPC_BUILDING_DLL /TP) ;;
  esac
  # "--" ends the options: an absolute path such as /work/... would
  # otherwise read as a cl option.
  if ! "$clang_cl" --target="$target-pc-windows-msvc" "${common[@]}" "${flags[@]}" \
       "${warnings[@]}" /c "/Fo$object" -- "$source" >"$object.log" 2>&1; then
    echo "== $target: $path does not compile"
    cat "$object.log"
    return 1
  fi
  [ "$kind" = dll ] || return 0
  if ! "$clang_cl" --target="$target-pc-windows-msvc" "${common[@]}" "${flags[@]}" \
       -imsvc "$tools/msvc-check/preprocess" /U__clang__ -Wno-builtin-macro-redefined \
       /E -- "$source" >"$object.i" 2>"$object.log"; then
    echo "== $target: $path cannot be preprocessed as cl.exe would see it"
    cat "$object.log"
    return 1
  fi
  local found
  found=$(awk -v ROOT="$here/" -f "$tools/msvc-check/lint.awk" "$object.i")
  if [ -n "$found" ]; then
    echo "== $target: $path holds what cl.exe would reject"
    echo "$found"
    return 1
  fi
}
# check_cmake_build TARGET: the project's CMake build for Microsoft's
# toolchain, up to the link that needs the Windows SDK.
check_cmake_build() {
  local target=$1 tree="$work/cmake-$1"
  # A tree given with --source is checked unit by unit only.
  [ "$here" = "$(cd "$tools/.." && pwd)" ] || return 0
  if ! cmake -S "$here" -B "$tree" -G Ninja \
       -DCMAKE_TOOLCHAIN_FILE="$tools/msvc-check/clang-cl-toolchain.cmake" \
       -DRYIPC_MSVC_CHECK_TARGET="$target" -DRYIPC_MSVC_CHECK_FLAGS="$platform_flags" \
       -DRYIPC_MSVC_CHECK_WINE_HEADERS="$wine_headers" -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
       >"$tree.log" 2>&1; then
    echo "== $target: the CMake build does not configure for Microsoft's toolchain"
    cat "$tree.log"
    return 1
  fi
  local steps
  steps=$(cd "$tree" && ninja -t commands ryipc)
  if echo "$steps" | grep -Eq 'dlltool|objdump'; then
    echo "== $target: the MSVC build runs a dlltool or objdump step"
    return 1
  fi
  if ! echo "$steps" | grep -q '/DEF:ryipc-undecorated.def'; then
    echo "== $target: the MSVC build does not link the DLL from the undecorated .def"
    return 1
  fi
  local outputs
  outputs=$(cd "$tree" && ninja -t targets all | grep -E '\.(obj|res): ' | cut -d: -f1)
  if ! (cd "$tree" && ninja lib/ryipc_internal.lib $outputs) >>"$tree.log" 2>&1; then
    echo "== $target: the CMake build's objects do not compile for Microsoft's toolchain"
    tail -40 "$tree.log"
    return 1
  fi
  echo "msvc-check: $target-pc-windows-msvc: the CMake build generates and compiles $(echo "$outputs" | wc -l) objects and resources"
}

export -f check_unit
export here tools work clang_cl
status=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # Arrays do not cross into the children: each goes through the
  # environment as one quoted string.
  printf '%s\n' "${units[@]}" |
    COMMON="$(printf '%q ' "${common[@]}")" CXX="$(printf '%q ' "${cxx[@]}")" \
    WARNINGS="$(printf '%q ' "${warnings[@]}")" TARGET="$target" \
    xargs -P "$jobs" -L 1 bash -c \
      'eval "common=($COMMON)"; eval "cxx=($CXX)"; eval "warnings=($WARNINGS)"; check_unit "$TARGET" "$@"' _ \
    || status=1
  count=${#units[@]}
  if [ "$status" -eq 0 ]; then
    echo "msvc-check: $target-pc-windows-msvc: $count units compile at /W4 /WX; the library's hold nothing cl.exe would reject"
  fi
  check_cmake_build "$target" || status=1
done
exit "$status"
