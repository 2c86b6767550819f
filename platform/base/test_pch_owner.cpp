// Owns the precompiled GoogleTest header that the test programs reuse; an executable, so the
// header is compiled with the same options as the test programs.
int main() { return 0; }
