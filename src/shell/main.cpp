/*
 * Runs the application and exits with status 0 on normal return.
 */
#include "lib/dispatch.hpp"

int main() { lumora::run(); }
