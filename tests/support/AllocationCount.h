// Counts every operator new of every thread between Start and Stop. A
// program that links it has its allocations counted, so it is a program
// of its own, holding only the tests that count.
#pragma once

namespace test::alloc {

void Start();  // from zero
long Stop();   // the count since Start

}  // namespace test::alloc
