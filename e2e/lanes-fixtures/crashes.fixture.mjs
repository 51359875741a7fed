// Ends before any test is declared, as a file whose import throws would.
process.exit(3)
