# lint.awk: reads a unit as the preprocessor left it for cl.exe (_MSC_VER
# defined, __clang__ and __GNUC__ not) and prints each line that comes from
# a file under ROOT and holds a construct that only GCC and clang accept.
# Expansions of the compiler's own headers' macros (__builtin_ia32_... for
# the intrinsics, __builtin_offsetof, __builtin_va_...) are clang's spelling
# of what cl.exe's headers provide, and are not flagged.
# Usage: awk -v ROOT=/path/to/source/ -f lint.awk UNIT.i
/^# [0-9]+ "/ {
  entered = $3
  gsub(/"/, "", entered)
  # A header that only GCC and clang ship, included from the project's code.
  if ($4 == "1" && index(file, ROOT) == 1 && entered ~ /\/(cpuid|x86intrin|ia32intrin)\.h$/)
    printf "%s:%d: includes %s\n", file, line + 1, entered
  file = entered
  line = $2 - 1
  next
}
{
  ++line
  if (index(file, ROOT) != 1) next
  text = $0
  gsub(/__builtin_(ia32_[A-Za-z0-9_]+|offsetof|va_[a-z]+)/, "", text)
  if (text ~ /__attribute__|__asm__|(^|[^_A-Za-z0-9])asm[ \t]*(volatile|\()|__volatile__|#pragma[ \t]+GCC|_Pragma|\[\[[ \t]*gnu::|__builtin_|__extension__|__typeof__|(^|[^_A-Za-z0-9])typeof[ \t]*\(|__int128|__get_cpuid|\(\{/)
    printf "%s:%d: %s\n", file, line, $0
}
