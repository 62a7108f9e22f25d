// Stands in for the installer on a host that lacks one of its libraries: the loader refuses to
// start it, as it would refuse the installer.
int talvoAbsentLibrary();

int main()
{
    return talvoAbsentLibrary();
}
