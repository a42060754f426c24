/* math.h: Wine's math.h, plus the declarations its C runtime headers lack
 * and libc++'s <cmath> names. Declarations only: the check compiles, it
 * does not link. */
#pragma once
#include_next <math.h>
#ifdef __cplusplus
extern "C" {
#endif
/* Adds C-linkage prototypes for the double and float functions libc++ needs and for the long
   double family, so that the overloads in its <cmath>, which forward to the l-suffixed names, find
   something to call. No body stands behind them, so a mistyped parameter or return type shows up
   only as a compile error or a wrongly chosen overload. The types must therefore follow the C
   standard exactly. */
double erfc(double);
float erfcf(float);
/* The direction argument is long double even in the float and double forms; only the first
   argument and the result change type. */
float nexttowardf(float, long double);
double nexttoward(double, long double);
long double acosl(long double);
long double acoshl(long double);
long double asinl(long double);
long double asinhl(long double);
long double atanl(long double);
long double atan2l(long double, long double);
long double atanhl(long double);
long double cbrtl(long double);
long double ceill(long double);
long double copysignl(long double, long double);
long double cosl(long double);
long double coshl(long double);
long double erfl(long double);
long double erfcl(long double);
long double expl(long double);
long double exp2l(long double);
long double expm1l(long double);
long double fabsl(long double);
long double fdiml(long double, long double);
long double floorl(long double);
long double fmal(long double, long double, long double);
long double fmaxl(long double, long double);
long double fminl(long double, long double);
long double fmodl(long double, long double);
long double frexpl(long double, int*);
long double hypotl(long double, long double);
int ilogbl(long double);
long double ldexpl(long double, int);
long double lgammal(long double);
/* The ll forms return long long and lrintl and lroundl return long, which on Windows has 32 bits,
   so the two kinds are not interchangeable. */
long long llrintl(long double);
long long llroundl(long double);
long double logl(long double);
long double log10l(long double);
long double log1pl(long double);
long double log2l(long double);
long double logbl(long double);
long lrintl(long double);
long lroundl(long double);
long double modfl(long double, long double*);
long double nanl(const char*);
long double nearbyintl(long double);
long double nextafterl(long double, long double);
long double nexttowardl(long double, long double);
long double powl(long double, long double);
long double remainderl(long double, long double);
long double remquol(long double, long double, int*);
long double rintl(long double);
long double roundl(long double);
/* The exponent is a long here and an int in scalbnl. */
long double scalblnl(long double, long);
long double scalbnl(long double, int);
long double sinl(long double);
long double sinhl(long double);
long double sqrtl(long double);
long double tanl(long double);
long double tanhl(long double);
long double tgammal(long double);
long double truncl(long double);
#ifdef __cplusplus
}
#endif
