#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAboutDialog GtkAboutDialog;

namespace pelmo {

// The project's icon: the installed one of the icon theme (hicolor) when the
// theme has it, else the same picture compiled into the program, so build
// trees show it too.

// Makes it the icon of every window the program opens from now on (message
// boxes, the About box) and of `window` when given.
void SetProgramIcon(GtkWindow* window = nullptr);

// Makes it the About box's logo.
void SetProgramLogo(GtkAboutDialog* about);

} // namespace pelmo
