/* Exits with the result of the parent library's narrowing of 256. */
int parent_narrow(long wide);

int main(void) {
    /* An eight-bit unsigned char keeps only 256's low byte, so the exit status is 0. */
    return parent_narrow(256);
}
