// STAND-IN: the account gate of the account service task replaces this file
// (same path and export). It renders its child unconditionally.
import { Component, type ReactNode } from 'react';

export class AccountGate extends Component<{ children?: ReactNode }> {
  render() {
    return this.props.children ?? null;
  }
}

export default AccountGate;
