// sin, cos and atan2 from fixed polynomial kernels (the classic fdlibm
// coefficients). Only IEEE add, multiply, divide and sqrt are used, so the
// native build (glibc) and the WebAssembly build (musl) give identical bits,
// which the determinism signature depends on.
#include <cmath>

#include "korvane/catalogue.h"

namespace korvane {
namespace {

// With 33 significant bits, n * PIO2_HI is exact as long as n fits in 20 bits; at |x| = 1e5, n is
// only about 63662.
constexpr double PIO2_HI = 1.57079632673412561417e+00;  // first 33 bits of pi/2
constexpr double PIO2_LO = 6.07710050650619224932e-11;  // pi/2 - PIO2_HI
// This is 2/pi, which turns an angle into a count of quarter turns.
constexpr double INV_PIO2 = 6.36619772367581382433e-01;

// An odd polynomial that is accurate only near zero, so callers must pass an angle already brought
// into range by reduce.
double kernelSin(double x) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  double z = x * x;
  double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x + x * z * (S1 + z * r);
}

double kernelCos(double x) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  double z = x * x;
  double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  double hz = 0.5 * z;
  double w = 1.0 - hz;
  // 1 - z/2 is rounded when stored in w; (1 - w) - hz recovers the lost part and adds it back with
  // the small terms.
  return w + (((1.0 - w) - hz) + z * r);
}

// Reduces x to y in [-pi/4, pi/4] with x = y + n * pi/2; good for |x| < 1e5,
// far beyond any angle the game measures.
double reduce(double x, long& quadrant) {
  double n = std::nearbyint(x * INV_PIO2);
  quadrant = static_cast<long>(n);
  // Subtracting the large part first cancels most of x without rounding trouble, then the small
  // part restores the remaining digits of pi/2. For x = 2, n is 1 and the result is about 0.4292.
  return (x - n * PIO2_HI) - n * PIO2_LO;
}

// Works on the absolute value and restores the sign at the end. Larger inputs are moved close to
// zero with atan(x) = atan(c) + atan((x - c) / (1 + c * x)), where c is 0.5, 1 or 1.5, and id
// picks the stored atan(c).
double atanReduced(double x) {
  static constexpr double ATAN_HI[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                                       9.82793723247329054082e-01, 1.57079632679489655800e+00};
  static constexpr double ATAN_LO[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                                       1.39033110312309984516e-17, 6.12323399573676603587e-17};
  static constexpr double AT[] = {3.33333333333329318027e-01,  -1.99999999998764832476e-01,
                                  1.42857142725034663711e-01,  -1.11111104054623557880e-01,
                                  9.09088713343650656196e-02,  -7.69187620504482999495e-02,
                                  6.66107313738753120669e-02,  -5.83357013379057348645e-02,
                                  4.97687799461593236017e-02,  -3.65315727442169155270e-02,
                                  1.62858201153657823623e-02};
  bool negative = x < 0;
  double ax = negative ? -x : x;
  int id = -1;
  if (ax >= 0.4375) {
    if (ax < 1.1875) {
      if (ax < 0.6875) {
        id = 0;
        ax = (2.0 * ax - 1.0) / (2.0 + ax);
      } else {
        id = 1;
        ax = (ax - 1.0) / (ax + 1.0);
      }
    } else if (ax < 2.4375) {
      id = 2;
      // For ax = 2 this gives 0.5 / 4 = 0.125, and atan(1.5) + atan(0.125) is about 1.1071, which
      // is atan(2).
      ax = (ax - 1.5) / (1.0 + 1.5 * ax);
    } else {
      id = 3;
      // This is the limit of the same identity for c at infinity, so ATAN_HI[3] is pi/2. An
      // infinite quotient becomes zero here and yields pi/2.
      ax = -1.0 / ax;
    }
  }
  double z = ax * ax;
  double w = z * z;
  // The series is split into its even and odd coefficients, each evaluated in w = z * z; the order
  // of operations fixes the rounding, so regrouping can change result bits.
  double s1 = z * (AT[0] + w * (AT[2] + w * (AT[4] + w * (AT[6] + w * (AT[8] + w * AT[10])))));
  double s2 = w * (AT[1] + w * (AT[3] + w * (AT[5] + w * (AT[7] + w * AT[9]))));
  double result;
  if (id < 0) {
    result = ax - ax * (s1 + s2);
  } else {
    // ATAN_LO carries the digits of atan(c) that ATAN_HI cannot hold and is combined with the
    // small terms before the large one.
    result = ATAN_HI[id] - ((ax * (s1 + s2) - ATAN_LO[id]) - ax);
  }
  return negative ? -result : result;
}

}  // namespace

double portableSin(double x) {
  long q = 0;
  double y = reduce(x, q);
  // The low two bits give the quadrant for negative counts too: -1 & 3 is 3. For x = 2 the
  // quadrant is 1, so sin(2) is cos(0.4292), about 0.909.
  switch (q & 3) {
    case 0: return kernelSin(y);
    case 1: return kernelCos(y);
    case 2: return -kernelSin(y);
    default: return -kernelCos(y);
  }
}

double portableCos(double x) {
  long q = 0;
  double y = reduce(x, q);
  // The same cycle as in portableSin moved on by one quadrant, since cos(x) = sin(x + pi/2).
  switch (q & 3) {
    case 0: return kernelCos(y);
    case 1: return -kernelSin(y);
    case 2: return -kernelCos(y);
    default: return kernelSin(y);
  }
}

double portableAtan2(double y, double x) {
  constexpr double PI = 3.14159265358979311600e+00;
  constexpr double PI_LO = 1.22464679914735317723e-16;
  constexpr double PI_2 = 1.57079632679489655800e+00;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  // Zero y is settled by sign bits, because -0.0 compares equal to 0.0; this also covers both
  // arguments being zero before the division below.
  if (y == 0.0) {
    if (std::signbit(x)) return std::signbit(y) ? -PI : PI;
    return y;  // +0 or -0
  }
  if (x == 0.0) return y > 0 ? PI_2 : -PI_2;
  if (std::isinf(x) || std::isinf(y)) {
    // Not reached by any game measure; keep the usual conventions.
    double ax = std::isinf(x) ? (x > 0 ? 0.0 : PI) : PI_2;
    if (std::isinf(x) && std::isinf(y)) ax = x > 0 ? PI / 4 : 3 * PI / 4;
    return y < 0 ? -ax : ax;
  }
  double z = atanReduced(std::fabs(y / x));
  if (x > 0) return y < 0 ? -z : z;
  // The angle was measured from the negative x axis, so it is taken from pi, with PI_LO supplying
  // the digits PI lacks. For y = 1 and x = -1, z is pi/4 and r is 3 * pi/4.
  double r = PI - (z - PI_LO);
  return y < 0 ? -r : r;
}

// Haversine great-circle distance between points in degrees, on a sphere of radius 6371 km. Points
// one degree of latitude apart on the same meridian give about 111.19 km, and identical points
// give 0.
double distanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double DEG = 3.14159265358979323846 / 180.0;
  double dLat = (lat2 - lat1) * DEG;
  double dLon = (lon2 - lon1) * DEG;
  double sLat = portableSin(dLat / 2);
  double sLon = portableSin(dLon / 2);
  double a = sLat * sLat + portableCos(lat1 * DEG) * portableCos(lat2 * DEG) * sLon * sLon;
  return 6371.0 * 2.0 * portableAtan2(std::sqrt(a), std::sqrt(1.0 - a));
}

}  // namespace korvane
