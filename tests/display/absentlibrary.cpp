// A library that the tests' fixture program needs and that no medium or host carries.
int talvoAbsentLibrary()
{
    return 0;
}
