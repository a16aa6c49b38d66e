#include "lib/run.h"

int main(int argc, char** argv) { velmor::run(argc, argv); }
