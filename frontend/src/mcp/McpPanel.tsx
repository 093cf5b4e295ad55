// The panel's slot: the body of the "Connect an AI agent" panel lives with its install links and
// server switch under components/mcp.
export { MCP_PORT, McpPanel } from "../components/mcp/McpPanel";
