// The target that makes a precompiled header compiles this file; the test
// programs' owner is a program, so it has a main that is never run.
#ifdef ZIZO_PCH_OWNER_MAIN
int main() { return 0; }
#endif
