/*
 * Hands the command line to hsvscale_main and exits with its status.
 */
#include "cli/hsvscale.h"

int main(int argc, char *argv[]) {
    return hsvscale::cli::hsvscale_main(argc, argv);
}
