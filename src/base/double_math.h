// Products and quotients rounded to double precision at every step, as
// IEEE double arithmetic gives them on any processor: the percent of the
// progress bar and the tenth of a byte count are defined by that rounding.
//
// The i686 stub computes in the x87 unit, whose registers carry a 64-bit
// mantissa (the C run-time's start-up sets extended precision). A result
// kept there, or rounded to double only when stored, can differ in its
// last bit from the double result, and a truncation to an integer then
// shows it: 161 x (100 / 161) gives 100 instead of 99.
#pragma once

double DoubleProduct(double a, double b);
double DoubleQuotient(double a, double b);
