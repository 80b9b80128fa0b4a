# Makes a CommonJS module (one that sets module.exports) a script that a page
# loads as it is, its export a global of the given name:
#   cmake -DZRODLO=in.js -DCEL=out.js -DNAZWA=Global -P globalny.cmake
file(READ ${ZRODLO} tresc)
file(WRITE ${CEL} "(function () {\nvar module = { exports: {} };\n${tresc}\nwindow.${NAZWA} = module.exports;\n})();\n")
