// Owns the precompiled GoogleTest header that every test program reuses; an executable, so the
// header is compiled with the same options as the test programs.
int main() { return 0; }
