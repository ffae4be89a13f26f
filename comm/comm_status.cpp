#include "comm/comm_status.h"

uint16_t CommStatus = 0;

uint16_t CommStatusGet() { return CommStatus; }

void CommStatusSet(uint16_t code) { CommStatus = code; }
