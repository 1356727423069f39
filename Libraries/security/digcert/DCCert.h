#pragma once
// A list of certificate texts handed between the enrolment client and the certificate manager:
// count owned NUL-terminated texts, each normally a PEM certificate.

typedef struct DC_CERT {
    int count;
    char** certs;
} DC_CERT;
