// Links the shaping module into the program's read-only data, so that the program
// stays one file that updates itself whole and the module loaded is always the
// one built with it. Its pages are never touched unless a text needs shaping.

#ifndef AMBREVAST_SHAPING_MODULE
#error "AMBREVAST_SHAPING_MODULE must name the module to embed"
#endif

__asm__(
    ".section .rodata\n"
    ".global ambrevast_shaping_module\n"
    ".global ambrevast_shaping_module_end\n"
    ".balign 16\n"
    "ambrevast_shaping_module:\n"
    ".incbin \"" AMBREVAST_SHAPING_MODULE
    "\"\n"
    "ambrevast_shaping_module_end:\n"
    ".byte 0\n"
    ".previous\n");
