// The host of the built-in gateway base URL, fixed when the interface is built (the build reads the
// same KELVO_GATEWAY_URL setting as the native build). Shown in the destination texts only.

declare const KELVO_GATEWAY_HOST: string;

export const gatewayHost: string = KELVO_GATEWAY_HOST;
