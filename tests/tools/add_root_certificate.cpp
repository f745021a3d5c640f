// Adds the certificates of a PEM file to the current user's trusted root store, so that
// Windows' own TLS client (schannel) trusts a CA of our own the way a player's system
// trusts a public one. For the Windows smoke run under Wine, where no certutil exists.
//
//   add_root_certificate PEM_FILE
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: add_root_certificate PEM_FILE\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) {
        std::fprintf(stderr, "add_root_certificate: cannot read %ls\n", argv[1]);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                     L"ROOT");
    if (!store) {
        std::fprintf(stderr, "add_root_certificate: cannot open the ROOT store (error %lu)\n",
                     GetLastError());
        return 1;
    }
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    int added = 0;
    for (size_t from = pem.find(begin); from != std::string::npos; from = pem.find(begin, from)) {
        const size_t to = pem.find(end, from);
        if (to == std::string::npos)
            break;
        const std::string block = pem.substr(from, to + end.size() - from);
        from = to + end.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr)
            || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr, "add_root_certificate: a certificate was refused (error %lu)\n",
                         GetLastError());
            CertCloseStore(store, 0);
            return 1;
        }
        ++added;
    }
    CertCloseStore(store, 0);
    if (added == 0) {
        std::fprintf(stderr, "add_root_certificate: no certificate in %ls\n", argv[1]);
        return 1;
    }
    std::printf("%d certificate(s) added to the ROOT store\n", added);
    return 0;
}
