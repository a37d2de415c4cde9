export { TOKEN_KEY, AUTH_CHANGED, getToken, setToken, announceAuthChange } from './token';
