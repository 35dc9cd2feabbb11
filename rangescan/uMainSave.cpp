// placeholder: saving results
#include "shell/uMain.h"

void TfoMain::HTML1Click() {}
void TfoMain::XLS1Click() {}
