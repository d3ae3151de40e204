/*
 * Writes a finite double as its shortest round-trip text. The number is first printed in
 * scientific form, then split into bare digits and a decimal exponent, and the position of the
 * decimal point selects plain or exponent layout.
 */
#include "shortest_double.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace halvenrod::json::detail {

void append_shortest(std::string& out, double v) {
  // signbit also catches -0.0, which a comparison with zero would miss.
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  if (v == 0.0) {
    out.append("0.0");
    return;
  }
  // to_chars gives the shortest digits that read back exactly; only the layout differs.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[24];
  int n = 0;
  const char* q = sci;
  for (; q < res.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  // The exponent: "e+05" / "e-07" (the text is not NUL-terminated).
  ++q;
  const bool negative_exp = q < res.ptr && *q == '-';
  // from_chars rejects a leading plus, so the sign is skipped here and applied afterwards.
  if (q < res.ptr && (*q == '+' || *q == '-')) ++q;
  int exp10 = 0;
  std::from_chars(q, res.ptr, exp10);
  if (negative_exp) exp10 = -exp10;
  // value = digits x 10^k; 10^(kk-1) <= value < 10^kk
  const int k = exp10 - n + 1;
  const int kk = exp10 + 1;
  // 21.0 has digits "21", k = 0 and kk = 2, so no zeros are padded; 1e15 has one digit and kk =
  // 16, so 15 zeros follow.
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(kk - n), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    char e[8];
    auto er = std::to_chars(e, e + sizeof e, kk - 1);
    out.append(e, er.ptr);
  }
}

}  // namespace halvenrod::json::detail
