#include "base/double_math.h"

#include <stdint.h>

#if defined(__i386__) && !defined(__SSE2_MATH__)

// Precision control, bits 8 and 9 of the x87 control word: with 10b every
// result is rounded once, straight to a 53-bit mantissa, which is what
// double arithmetic does. (Rounding an extended result to double later
// rounds twice, and about one quotient in four thousand comes out one unit
// off.) The exponent keeps its wider range, which no operand here nears.
// The volatile operands and result confine the arithmetic between the two
// control word loads.
namespace {

constexpr uint16_t kPrecisionControl = 0x0300;
constexpr uint16_t kDoublePrecision = 0x0200;

uint16_t EnterDoublePrecision() {
  uint16_t saved;
  __asm__ __volatile__("fnstcw %0" : "=m"(saved));
  const uint16_t wanted = static_cast<uint16_t>((saved & ~kPrecisionControl) | kDoublePrecision);
  __asm__ __volatile__("fldcw %0" : : "m"(wanted) : "memory");
  return saved;
}

void LeaveDoublePrecision(uint16_t saved) { __asm__ __volatile__("fldcw %0" : : "m"(saved) : "memory"); }

}  // namespace

double DoubleProduct(double a, double b) {
  volatile double x = a;
  volatile double y = b;
  const uint16_t saved = EnterDoublePrecision();
  volatile double result = x * y;
  LeaveDoublePrecision(saved);
  return result;
}

double DoubleQuotient(double a, double b) {
  volatile double x = a;
  volatile double y = b;
  const uint16_t saved = EnterDoublePrecision();
  volatile double result = x / y;
  LeaveDoublePrecision(saved);
  return result;
}

#else

// SSE2 and every other target: double arithmetic is double precision.
double DoubleProduct(double a, double b) { return a * b; }
double DoubleQuotient(double a, double b) { return a / b; }

#endif
