// The converter's polyphase filter tables h[0..n] per rate pair L/M (generated at build time).
#pragma once

namespace quenbar::ratefold {

struct FilterTable {
  int l;
  int m;
  int n; // the table holds n + 1 coefficients
  const double* h;
};

extern const FilterTable kFilterTables[];
extern const int kFilterTableCount;

// The table of a pair, or nullptr when there is none.
inline const FilterTable* findFilterTable(int l, int m) {
  for (int i = 0; i < kFilterTableCount; ++i)
    if (kFilterTables[i].l == l && kFilterTables[i].m == m) return &kFilterTables[i];
  return nullptr;
}

} // namespace quenbar::ratefold
