// Exploring related literature through public bibliographic services (filled by later work).
export {};
