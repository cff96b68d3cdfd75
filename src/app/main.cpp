/*
 * Passes the arguments to the startup routine and returns its result as the exit code.
 */
#include "app/startup.h"

int main(int argc, char **argv)
{
    return runCorvalen(argc, argv);
}
