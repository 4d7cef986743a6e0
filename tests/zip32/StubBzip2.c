/* A library named as libbz2 that has none of its entries: the ZIP libraries must report a
   bzip2 member they cannot decode with it, not fail or crash. */
int mizuru_stub_bzip2(void) { return 0; }
