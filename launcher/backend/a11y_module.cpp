// Links the accessibility bridge module into the program's read-only data, so
// that the launcher stays one file that updates itself whole: the bridge loaded
// is always the one built with it. Its pages are never touched unless a desktop
// with an accessibility bus asks for the bridge.

#ifndef AMBREVAST_A11Y_MODULE
#error "AMBREVAST_A11Y_MODULE must name the module to embed"
#endif

__asm__(
    ".section .rodata\n"
    ".global ambrevast_a11y_module\n"
    ".global ambrevast_a11y_module_end\n"
    ".balign 16\n"
    "ambrevast_a11y_module:\n"
    ".incbin \"" AMBREVAST_A11Y_MODULE
    "\"\n"
    "ambrevast_a11y_module_end:\n"
    ".byte 0\n"
    ".previous\n");
