#include "cli/hsvscale.h"

int main(int argc, char *argv[]) {
    return hsvscale_main(argc, argv);
}
