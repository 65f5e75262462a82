// Keeps the GTK backend library non-empty while its sources are being added.
