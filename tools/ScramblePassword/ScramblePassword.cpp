// ScramblePassword: reads a password from the first line of standard input (never from the
// command line, where other users could see it; typed at a console without echo) and writes it
// scrambled with this build's keys, as [DATABASE] Password, AdminPassword and [PROXY] Password
// of Vanteo.ini hold it. A password that would not come back from the file as it was given is
// refused rather than written wrong.
#include "Vanteo.Utils.Crypt.h"
#include "platform/SecretInput.h"

#include <iostream>
#include <string>

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "Usage: ScramblePassword < file-with-the-password\n"
                     "(or run it without arguments and type the password: it is not shown)\n";
        return 2;
    }
    std::string password;
    if (!platform::ReadSecretLine("Password: ", password) || password.empty()) {
        std::cerr << "ScramblePassword: no password on standard input\n";
        return 1;
    }
    if (std::string problem = Vanteo::ScrambleProblem(password); !problem.empty()) {
        std::cerr << "ScramblePassword: this password cannot be kept in Vanteo.ini: " << problem << "\n";
        return 1;
    }
    std::cout << Vanteo::Scramble(password) << "\n";
    return 0;
}
