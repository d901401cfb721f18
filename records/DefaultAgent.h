#pragma once

class Agent;
class ModelContext;

// Makes sure one default assistant ("TX AI") exists; returns it.
Agent *ensureDefaultAgent(ModelContext *context);
