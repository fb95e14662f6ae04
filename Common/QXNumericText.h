#pragma once
// Numbers inside texts, as versions, settings and documents write them.

#include <QString>

// Compares two texts with their runs of digits compared by numeric value: -1, 0 or 1.
int qxCompareNumericText(const QString& a, const QString& b);

// The leading decimal integer of a text (leading blanks and a sign allowed); 0 when there is none.
long long qxLeadingInteger(const QString& text);

// The product id of a normal-mode product-id text ("QX" and hexadecimal digits): every character before
// the first upper-case hexadecimal digit is skipped, then hexadecimal digits are read; 0 when there is none.
unsigned int qxHexProductId(const QString& text);
