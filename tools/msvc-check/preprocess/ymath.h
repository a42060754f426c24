/* ymath.h: an internal header of Microsoft's C++ library, which libc++
 * includes once it takes the compiler for cl.exe. The lint only
 * preprocesses, so an empty one does. */
#pragma once
