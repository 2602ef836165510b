/* The parent's own library code. */
int parent_narrow(long wide) {
    return (unsigned char)wide;
}
