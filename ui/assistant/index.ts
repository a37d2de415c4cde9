// The AI assistant that answers questions about a paper (filled by later work).
export {};
