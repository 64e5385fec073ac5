// Built into every program of the sanitizer build, so that leak checking holds however the
// programs are started (ctest with or without the preset, the workbench tests' child processes).
// The driver keeps two kinds of block for an instance's lifetime and never releases them: the
// client name and the string definitions. Each is allocated by a function of its own, and these
// name exactly those functions; any other leak is reported and fails the program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:AllocateClientName\n"
         "leak:AllocateStringDefinition\n";
}

// The suppressions, used on every run, are not news: programs whose error output the tests
// compare keep it to their own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
