# Prints each variable in a header that would hold state of its own in every image including the
# header: a non-constant `inline` variable, or a non-constant `static` or `thread_local` variable
# in a function body (an inline function's static). Run as: awk -f platform_header_check.awk HEADER...
# A reading by statements: comments, strings and character literals are blanked first; a statement
# ends at ';', '{' or '}'; a '{' opens a function body when the statement before it ends in ')'
# (a signature, possibly followed by const, noexcept, override or a trailing return type), or when
# it opens inside a function body already.
function blank(s) {
  gsub(/\\./, "", s)
  gsub(/"[^"]*"/, "\"\"", s)
  gsub(/'[^']*'/, "''", s)
  return s
}
function constant(decl,    rest) {
  if (decl ~ /(^|[^A-Za-z0-9_])constexpr([^A-Za-z0-9_]|$)/) return 1
  # const, and no '*' after the last const (a pointer to constant data can still change).
  rest = decl
  if (!match(rest, /(^|[^A-Za-z0-9_])const([^A-Za-z0-9_]|$)/)) return 0
  while (match(rest, /(^|[^A-Za-z0-9_])const([^A-Za-z0-9_]|$)/)) rest = substr(rest, RSTART + RLENGTH - 1)
  return index(rest, "*") == 0
}
function check(stmt, inFunction,    decl) {
  decl = stmt
  sub(/=.*/, "", decl)
  if (decl ~ /\(/ || constant(decl)) return
  if (decl ~ /(^|[^A-Za-z0-9_])inline[ \t]/)
    printf "%s:%d: an inline variable: %s\n", FILENAME, FNR, $0
  else if (inFunction && decl ~ /(^|[^A-Za-z0-9_])(static|thread_local)[ \t]/)
    printf "%s:%d: a function-local static: %s\n", FILENAME, FNR, $0
}
FNR == 1 { depth = 0; stmt = ""; inComment = 0 }
{
  line = $0
  if (inComment) {
    if (index(line, "*/") == 0) next
    line = substr(line, index(line, "*/") + 2)
    inComment = 0
  }
  line = blank(line)
  while (match(line, /\/\*/)) {
    rest = substr(line, RSTART + 2)
    if (index(rest, "*/") == 0) { line = substr(line, 1, RSTART - 1); inComment = 1; break }
    line = substr(line, 1, RSTART - 1) " " substr(rest, index(rest, "*/") + 2)
  }
  sub(/\/\/.*/, "", line)
  if (line ~ /^[ \t]*#/) next
  n = length(line)
  for (i = 1; i <= n; i++) {
    c = substr(line, i, 1)
    if (c != "{" && c != "}" && c != ";") { stmt = stmt c; continue }
    inFunction = depth > 0 && fn[depth]
    check(stmt, inFunction)
    if (c == "{") {
      before = stmt
      sub(/[ \t]+$/, "", before)
      depth++
      fn[depth] = inFunction || before ~ /\)[ \t]*(const|noexcept|override|final|mutable|->[^;{}]*|[ \t])*$/
    } else if (c == "}" && depth > 0) {
      depth--
    }
    stmt = ""
  }
  stmt = stmt " "
}
