// Every option of the set given a value of its own (10, 11, ... and "JO", "JOB", ...), so that a
// test of a command builder sees each switch once and can tell them apart. The directory (w), the
// excluded names (jx) and the user's own texts are left to the test.
#pragma once

#include "archives/ArchiverOptions.h"

namespace mizuru::test_support {

inline void SetEveryOptionDistinctly(TArchiverOptions& o) {
    o.a = 10;
    o.c = 11;
    o.e = 12;
    o.f = 13;
    o.h = 14;
    o.i = 15;
    o.l = 16;
    o.m = 17;
    o.n = 18;
    o.o = 19;
    o.p = 20;
    o.r = 21;
    o.s = 22;
    o.t = 23;
    o.u = 24;
    o.x = 25;
    o.y = 26;
    o.z = 27;
    o.jc = 28;
    o.jd = 29;
    o.je = 30;
    o.jf = 31;
    o.jh = 32;
    o.ji = 33;
    o.jm = 34;
    o.jn = 35;
    o.jo = "JO";
    o.job = "JOB";
    o.jp = 36;
    o.jr = 37;
    o.jss = 38;
    o.jw = 39;
    o.jyc = 40;
    o.jyd = 41;
    o.jyk = 42;
    o.jyn = 43;
    o.jyo = 44;
    o.jz = "JZ";
    o.ga = 45;
    o.gd = 46;
    o.ge = 47;
    o.gf = 48;
    o.gj = 49;
    o.gm = 50;
    o.gn = 51;
    o.go = 52;
    o.gp = 53;
    o.gr = "GR";
    o.gs = 54;
    o.gu = 55;
    o.gw = 56;
}

}  // namespace mizuru::test_support
