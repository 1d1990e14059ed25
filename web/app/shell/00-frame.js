// Norva main script: classic scripts of global functions, joined into /app.js in a fixed order.
