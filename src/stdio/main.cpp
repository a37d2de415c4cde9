/*
 * Hands control to lumora::run(); if that call returns, the process exits with status 0.
 */
#include "app/run.hpp"

int main() { lumora::run(); }
