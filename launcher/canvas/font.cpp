// Links the built-in font (JetBrains Mono Bold) into the program's read-only data.

#ifndef AMBREVAST_FONT_FILE
#error "AMBREVAST_FONT_FILE must name the font to embed"
#endif

__asm__(
    ".section .rodata\n"
    ".global ambrevast_font\n"
    ".global ambrevast_font_end\n"
    ".balign 16\n"
    "ambrevast_font:\n"
    ".incbin \"" AMBREVAST_FONT_FILE
    "\"\n"
    "ambrevast_font_end:\n"
    ".byte 0\n"
    ".previous\n");
