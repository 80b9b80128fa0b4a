#include "platforma.h"

int zakonczGre(int status)
{
    // The process's status is main's own.
    return status;
}
