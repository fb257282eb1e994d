// qxprofdb: builds an enciphered application-profile database from its
// description.
//   qxprofdb DESCRIPTION OUTPUT KEYFILE
// The key file holds the 64 hexadecimal digits of the AES-256 key, the same
// value the driver reads from its "QxGSZ_AppProfileKey" option.
#include <cstdio>
#include <fstream>
#include <sstream>
#include "profdb.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qxprofdb DESCRIPTION OUTPUT KEYFILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "qxprofdb: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    profdb::Database db;
    profdb::Key key;
    std::string error;
    if (!profdb::ParseDescription(text.str(), &db, &error) || !profdb::ReadKeyFile(argv[3], &key, &error)) {
        std::fprintf(stderr, "qxprofdb: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> file = profdb::BuildDatabaseFile(db, key);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "qxprofdb: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("qxprofdb: %zu applications, %zu bytes\n", db.apps.size(), file.size());
    return 0;
}
