// The numbers of the module's resources, for the code that loads them and
// for what makes them: the resource script includes this file and
// make_resources.py reads it, so each number is written here only. Plain
// defines, one a line, which the resource compiler and the script can read.
#pragma once

#define MF_ABOUT_DIALOG_ID 101          // DIALOG: the About box
#define MF_ABOUT_TEXT_ID 1001           // its one static control, which shows the text
#define MF_HOST_VERSION_STRING_ID 16992 // STRINGTABLE: the host-version alert's text
