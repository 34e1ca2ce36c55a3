// ScramblePassword: reads a password from the first line of standard input (never from the
// command line, where other users could see it) and writes it scrambled with this build's
// keys, as [DATABASE] Password, AdminPassword and [PROXY] Password of Vanteo.ini hold it.
#include "Vanteo.Utils.Crypt.h"

#include <iostream>
#include <string>

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "Usage: ScramblePassword < file-with-the-password\n";
        return 2;
    }
    std::string password;
    if (!std::getline(std::cin, password)) {
        std::cerr << "ScramblePassword: no password on standard input\n";
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    std::cout << Vanteo::Scramble(password) << "\n";
    return 0;
}
